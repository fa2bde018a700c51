# The scalar optimisation passes: propagations, CSE, dead code, algebraic, peepholes, coalescing.

# The scalar passes built on the live variables (common-subexpression and dead-code elimination,
# conditional-modifier, copy and saturate propagation, the select peephole and register
# coalescing), and the control-flow cleanups both IRs run.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_cse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_dead_code.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_cf_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_cmod_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_saturate_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_peephole_sel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_copy_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_copy_prop_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_register_coalesce.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# Algebraic simplification of the scalar IR.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_algebraic
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_opt_algebraic.cpp
  LIBS korva_devinfo compiler_ir zorn_util)
