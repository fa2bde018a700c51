# Inputs, outputs and memory: address formats and the arithmetic on addresses.
zorn_add_area(LIB compiler_ir NAME ir_io_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_addr_format.cpp
  LIBS zorn_util)
add_dependencies(ir_io_memory ir_ops_generated)
