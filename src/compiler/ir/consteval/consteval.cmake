# The constant evaluators of the ALU opcodes, generated and hand-written, and the dispatch on the opcode.

# The constant evaluators of the ALU opcodes, the frame they share, and the entry point that
# dispatches on the opcode through a table generated from the opcode list.
set(_ce_gen_dir ${CMAKE_BINARY_DIR}/src/compiler/ir)
add_custom_command(
  OUTPUT ${_ce_gen_dir}/nir_const_eval_table.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ce_gen_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_dispatch_gen.py
          --ops ${CMAKE_CURRENT_SOURCE_DIR}/nir_operations.txt
          --evaluators ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval.h
          --out ${_ce_gen_dir}/nir_const_eval_table.cpp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_dispatch_gen.py
          ${CMAKE_CURRENT_SOURCE_DIR}/nir_operations.txt ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval.h
  COMMENT "Generating the constant evaluator dispatch table"
  VERBATIM)

zorn_add_area(LIB compiler_ir NAME ir_const_eval
  SOURCES
    ${_ce_gen_dir}/nir_const_eval_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_dispatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_shift.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_reduce.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_add.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_mul.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_bitfield.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_compare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_select.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fconv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_f2int.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fround.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fmath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_farith.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fcompare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fdot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fpack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_pack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_iarith.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_iconv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_idot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fspecial.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_vendor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_narrow.cpp
  LIBS zorn_util)
add_dependencies(ir_const_eval ir_ops_generated)
# Float-to-integer conversions must be checked too, which the undefined-behaviour sanitizer
# leaves out by default.
if(ZORN_SANITIZE)
  target_compile_options(ir_const_eval PRIVATE -fsanitize=float-cast-overflow)
endif()
