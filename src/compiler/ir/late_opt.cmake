# Late clean-up passes: dead writes, store combination, comparison and difference sharing,
# element-wise array copies, dead control flow and barrier combination.
zorn_add_area(LIB compiler_ir NAME ir_late_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_compare_via_difference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_barriers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_stores.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_array_copies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_cf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_constant_locals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_intrinsic_peepholes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_propagate_through_variables.cpp
  LIBS zorn_util)
add_dependencies(ir_late_opt ir_ops_generated)
