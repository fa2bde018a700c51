# The 64-bit lowerings: integer operations on their 32-bit words, and float operations
# expanded inline or called out to a soft-float library shader.
zorn_add_area(LIB compiler_ir NAME ir_lower_64bit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_arith.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_convert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_doubles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_doubles_expand.cpp
  LIBS zorn_util)
add_dependencies(ir_lower_64bit ir_ops_generated)
