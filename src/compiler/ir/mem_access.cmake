# Memory access splitting to the shapes the back end accepts, the bit-range builder helpers it
# builds its pieces with, and the vectoriser that combines neighbouring accesses.
zorn_add_area(LIB compiler_ir NAME ir_mem_access
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_bit_range_builders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_access_split.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_entries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_pairing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_rewrite.cpp
  LIBS zorn_util)
add_dependencies(ir_mem_access ir_ops_generated)
