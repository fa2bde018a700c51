# The ALU opcode and intrinsic information tables, generated from nir_operations.txt, and the
# constant slot of the IR.
set(_ir_ops_gen_dir ${CMAKE_BINARY_DIR}/src/compiler/ir)
set(_ir_ops_outputs ${_ir_ops_gen_dir}/nir_opcodes.h ${_ir_ops_gen_dir}/nir_opcodes.cpp
                    ${_ir_ops_gen_dir}/nir_intrinsic_indices.h)
add_custom_command(
  OUTPUT ${_ir_ops_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ir_ops_gen_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/nir_operations_gen.py
          --ops ${CMAKE_CURRENT_LIST_DIR}/nir_operations.txt
          --enums ${CMAKE_CURRENT_LIST_DIR}/shader_enums.h --out-dir ${_ir_ops_gen_dir}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/nir_operations_gen.py
          ${CMAKE_CURRENT_LIST_DIR}/nir_operations.txt ${CMAKE_CURRENT_LIST_DIR}/shader_enums.h
  COMMENT "Generating the IR opcode and intrinsic tables"
  VERBATIM)
add_custom_target(ir_ops_generated DEPENDS ${_ir_ops_outputs})

zorn_add_area(LIB compiler_ir NAME ir_ops
  SOURCES
    ${_ir_ops_gen_dir}/nir_opcodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_op_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const.cpp
  LIBS zorn_util)
# Every user of the IR headers may include the generated ones.
add_dependencies(ir_ops ir_ops_generated)
add_dependencies(compiler_ir ir_ops_generated)
