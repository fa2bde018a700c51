# Late clean-up passes (dead writes, store combination, comparison and difference sharing,
# element-wise array copies, dead control flow, barrier combination), each checked in the
# interpreter with storage buffers bound.
zorn_add_tests(SUBSYSTEM ir AREA late_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/late_opt_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_writes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_compare_barriers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_stores_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_array_copies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_cf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_constant_locals_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_intrinsic_peepholes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_propagate_through_variables_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
