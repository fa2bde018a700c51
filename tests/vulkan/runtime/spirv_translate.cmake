# SPIR-V stage to shader IR (glslang modules of every stage, the stage code sources, the
# subgroup-size rule, the debug log and the interface-variable filter) and the descriptor-heap
# mapping lowering (IR before and after, offsets run in the interpreter).
zorn_add_tests(SUBSYSTEM runtime AREA spirv_translate
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/compiler/spirv/spirv_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_translate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heap_mapping_lower_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shader_object_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_precomp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_binary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_binary_gfx_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_compute_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_rt_test.cpp
  LIBS vk_runtime compiler_spirv ir_interp)

# Shader binaries from applications: a fuzz entry point with a corpus that ctest replays.
zorn_add_fuzzer(NAME shader_binary_fuzz LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_binary_fuzz.cpp
  LIBS vk_runtime blake3
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/shader_binary_fuzz)

# Precompiled-shader data from caches and pipeline binaries.
zorn_add_fuzzer(NAME pipeline_precomp_fuzz LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_precomp_fuzz.cpp
  LIBS vk_runtime
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/pipeline_precomp_fuzz)

# Pipeline-binary keys and data from applications, taken as stages' shaders.
zorn_add_fuzzer(NAME pipeline_binary_fuzz LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_binary_fuzz.cpp
  LIBS vk_runtime
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/pipeline_binary_fuzz)

# The shared front-end test utilities write modules with the grammar-driven writer.
target_compile_definitions(runtime_spirv_translate_testobj PRIVATE
  ZORN_SPIRV_GRAMMAR="${ZORN_REGISTRY_DIR}/spirv/spirv.core.grammar.json"
  ZORN_SPIRV_TEST_DIR="${CMAKE_SOURCE_DIR}/tests/compiler/spirv")
