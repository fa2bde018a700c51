# The IR builder with its texture, fragment-coordinate, resizing and repacking helpers,
# dereference chains, their optimisation and clean-up, and shader cloning.
zorn_add_tests(SUBSYSTEM ir AREA builder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clone_test.cpp
  LIBS compiler_ir ir_test_support)

# The printer and the binary form, over a corpus of small shaders.
zorn_add_tests(SUBSYSTEM ir AREA print
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_print_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_serialize_test.cpp
  LIBS compiler_ir ir_test_support)
target_compile_definitions(ir_print_testobj PRIVATE
  NIR_PRINT_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/print_golden")

# Fuzz entry point over the IR reader, with a corpus of written, truncated, damaged and random
# blobs that ctest replays.
zorn_add_fuzzer(NAME nir_serialize_fuzz LABEL ir
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_serialize_fuzz.cpp
  LIBS compiler_ir
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/nir_serialize_fuzz)
