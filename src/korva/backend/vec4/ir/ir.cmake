# The vec4 IR: operands, instruction queries and dumps.

# The vec4 IR: operands, instruction queries and dumps.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_ir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_dump.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
