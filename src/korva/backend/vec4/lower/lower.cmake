# The vec4 lowerings: the late lowering passes and scratch access.

# The vec4 lowering passes and scratch access.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_lower
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_scratch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_lower.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
