# Tests of the vec4 optimisation passes: propagations, CSE, dead code, peepholes, coalescing.

# The vec4 optimisation passes (condition-modifier and copy propagation, common-subexpression
# and dead-code elimination): tables of programs, each checked against the untouched program in
# the vec4-IR interpreter, and random programs run through the passes to a fixed point.
zorn_add_tests(SUBSYSTEM backend AREA vec4_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_cmod_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_copy_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_cse_dce_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_opt_random_test.cpp
  LIBS backend_vec4_interp)

# The vec4 condition-modifier and copy propagation over a long program against one plain walk.
zorn_add_benchmark(NAME backend_vec4_passes_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vec4_passes_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_vec4_passes_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)

# The vec4 peephole, shaping, lowering and coalescing passes, before and after each on the
# vec4-IR interpreter.
zorn_add_tests(SUBSYSTEM backend AREA vec4_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_shaping_test.cpp
  LIBS backend_vec4_interp)
