# The ALU opcode and intrinsic information tables and the constant slot.
zorn_add_tests(SUBSYSTEM ir AREA ops
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_op_info_test.cpp
  LIBS compiler_ir)
target_compile_definitions(ir_ops_testobj PRIVATE
  ALU_EVALUATOR_GROUPS="${CMAKE_CURRENT_LIST_DIR}/alu_evaluator_groups.txt")
