# The constant evaluators of the ALU opcodes, generated and hand-written, and the dispatch on the opcode.

# The integer constant evaluators against an independent model, and the frame's rules.
zorn_add_tests(SUBSYSTEM ir AREA const_eval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_oracle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_int_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_dispatch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_float_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_shapes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_third_test.cpp
  LIBS compiler_ir)
target_compile_definitions(ir_const_eval_testobj PRIVATE
  ALU_EVALUATOR_GROUPS="${CMAKE_CURRENT_SOURCE_DIR}/alu_evaluator_groups.txt")
if(ZORN_SANITIZE)
  target_compile_options(ir_const_eval_testobj PRIVATE -fsanitize=float-cast-overflow)
endif()

# Fuzz entry point: every evaluator on random slots, allowed bit sizes and mode words.
zorn_add_fuzzer(NAME nir_const_eval_fuzz LABEL ir
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_fuzz_target.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_shapes.cpp
  LIBS compiler_ir
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/nir_const_eval_fuzz)

# Nanoseconds per evaluated instruction for a mix of opcodes, against inline arithmetic.
zorn_add_benchmark(NAME ir_const_eval_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_bench.cpp
  LIBS compiler_ir)

# Every binary32 operand of the half conversions, in its own binary under the "long" label.
add_executable(ir_const_eval_exhaustive_tests ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_exhaustive_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_test_util.cpp ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_shapes.cpp)
target_link_libraries(ir_const_eval_exhaustive_tests PRIVATE compiler_ir GTest::gtest_main)
zorn_add_script_test(NAME ir_const_eval_exhaustive_f16 LABEL long COMMAND ir_const_eval_exhaustive_tests)
# The oracle and the loop are optimised even in the sanitizer build; the evaluators keep the
# build's own flags.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_exhaustive_test.cpp
  PROPERTIES COMPILE_OPTIONS -O2)
