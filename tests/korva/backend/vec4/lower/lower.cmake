# Tests of the vec4 lowerings: the late lowering passes and scratch access.

# Scratch access of the vec4 path.
zorn_add_tests(SUBSYSTEM backend AREA vec4_lower
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_scratch_test.cpp
  LIBS backend_vec4_interp ir_interp)
