# The IR records, their construction and editing, control-flow editing, the phi assembler and
# the IR validator.
zorn_add_area(LIB compiler_ir NAME ir_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_construct.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_phi_assembler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_validate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_64bit_options.cpp
  LIBS zorn_util)
add_dependencies(ir_core ir_ops_generated)
