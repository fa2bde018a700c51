# What the IR test areas share: the one-body shader fixture, structural dumps, the small
# evaluator of the packing opcodes, the instruction helpers of the interpreter's fixture, the
# runs of a lowering's shader on chosen values and the fixture of the variable and register
# pass tests, the layout callbacks and type builders of the IO and memory pass tests, the
# random programs of the optimisation tests and the printer's corpus of small shaders (here,
# in a library, so that the subsystem's binary and each area's own binary link them once).
# The fixture also runs every test's shader in the interpreter.
add_library(ir_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/nir_test_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nir_shader_corpus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/nir_random_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nir_builder_test_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_test_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alu_lowering_test_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/var_pass_test_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/io_memory_test_util.cpp)
target_link_libraries(ir_test_support PUBLIC GTest::gtest compiler_ir ir_interp)
