# The algebraic optimiser: the engine, its conditions, the rule files and the passes.

# The algebraic optimiser: the transform engine, its conditions and value queries, the
# condition vector and the four pass entries, with their rule tables generated from the rule
# files by tools/nir_algebraic (a description of every rule for the tests comes with each).
set(_alg_gen_dir ${CMAKE_BINARY_DIR}/src/compiler/ir)
set(_alg_tool ${CMAKE_SOURCE_DIR}/tools/nir_algebraic)
set(_alg_tables "")
set(NIR_ALGEBRAIC_RULE_INFO_SOURCES "" CACHE INTERNAL "")
foreach(t main pre late final)
  set(_rules ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_${t}.rules)
  add_custom_command(
    OUTPUT ${_alg_gen_dir}/nir_algebraic_table_${t}.cpp ${_alg_gen_dir}/nir_algebraic_info_${t}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_alg_gen_dir}
    COMMAND Python3::Interpreter ${_alg_tool}/nir_algebraic_gen.py --rules ${_rules}
            --ops ${CMAKE_CURRENT_SOURCE_DIR}/nir_operations.txt
            --out ${_alg_gen_dir}/nir_algebraic_table_${t}.cpp
            --info ${_alg_gen_dir}/nir_algebraic_info_${t}.cpp
    DEPENDS ${_alg_tool}/nir_algebraic_gen.py ${_alg_tool}/nir_algebraic_rules.py ${_rules}
            ${CMAKE_CURRENT_SOURCE_DIR}/nir_operations.txt
            ${CMAKE_CURRENT_SOURCE_DIR}/nir_operations_gen.py
    COMMENT "Generating the ${t} algebraic rule table"
    VERBATIM)
  list(APPEND _alg_tables ${_alg_gen_dir}/nir_algebraic_table_${t}.cpp)
  set(NIR_ALGEBRAIC_RULE_INFO_SOURCES ${NIR_ALGEBRAIC_RULE_INFO_SOURCES}
      ${_alg_gen_dir}/nir_algebraic_info_${t}.cpp CACHE INTERNAL "")
endforeach()
add_custom_target(ir_algebraic_generated DEPENDS ${_alg_tables} ${NIR_ALGEBRAIC_RULE_INFO_SOURCES})

zorn_add_area(LIB compiler_ir NAME ir_algebraic
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_analysis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_cond_shape.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_cond_const.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_cond_range.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_conditions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_passes.cpp
    ${_alg_tables}
  LIBS zorn_util)
add_dependencies(ir_algebraic ir_ops_generated)
