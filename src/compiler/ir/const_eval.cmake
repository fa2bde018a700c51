# The constant evaluators of the integer, bit-field, comparison, selection and
# vector-construction opcodes, and the frame they share.
zorn_add_area(LIB compiler_ir NAME ir_const_eval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_shift.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_reduce.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_add.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_mul.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_bitfield.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_compare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_select.cpp
  LIBS zorn_util)
# Float-to-integer conversions must be checked too, which the undefined-behaviour sanitizer
# leaves out by default.
if(ZORN_SANITIZE)
  target_compile_options(ir_const_eval PRIVATE -fsanitize=float-cast-overflow)
endif()
