# Inputs and outputs split for the link step: constant-indexed arrays into element variables,
# vectors into component variables.
zorn_add_area(LIB compiler_ir NAME ir_io_split
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_array_elements_split.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_vector_vars_scalarize.cpp
  LIBS zorn_util)
add_dependencies(ir_io_split ir_ops_generated)
