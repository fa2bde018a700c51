# The vec4 optimisation passes: propagations, CSE, dead code, peepholes, coalescing.

# The vec4 optimisation passes: propagations, CSE, dead code, peepholes and coalescing.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_cmod_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_copy_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_cse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_dead_code.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_peephole.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_register_coalesce.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
