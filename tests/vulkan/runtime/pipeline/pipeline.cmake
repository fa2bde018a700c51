# Tests of pipelines and caches: pipelines, caches, shader modules and objects, SPIR-V translation.

# Pipeline caches: objects, weak caches, the disk cache behind them, the cache data and merging.
zorn_add_tests(SUBSYSTEM runtime AREA pipeline_cache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_test.cpp
  LIBS vk_runtime)

# Cache data from outside: a fuzz entry point with a corpus that ctest replays.
zorn_add_fuzzer(NAME pipeline_cache_fuzz LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_fuzz.cpp
  LIBS vk_runtime
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/pipeline_cache_fuzz)

# An independent reader, written from the format, reads what the cache writes.
add_executable(pipeline_cache_data_tool ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_data_tool.cpp)
target_link_libraries(pipeline_cache_data_tool PRIVATE vk_runtime)
zorn_add_script_test(NAME runtime_pipeline_cache_python_reader LABEL runtime
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_reader.py
          --tool $<TARGET_FILE:pipeline_cache_data_tool>)

# Lookups and adds from several threads, and cache data written while others look up.
zorn_add_benchmark(NAME runtime_pipeline_cache_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_bench.cpp
  LIBS vk_runtime)

# Generic graphics pipelines and libraries on a test device's shader operations.
zorn_add_tests(SUBSYSTEM runtime AREA pipeline_gfx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx_test.cpp
  LIBS vk_runtime compiler_ir)

# Shader modules, update templates, pipeline layouts, sampler states, YCbCr conversions and the
# descriptor-heap mapping digest, stage hashes and robustness.
zorn_add_tests(SUBSYSTEM runtime AREA shader_objects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shader_module_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sampler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_stage_test.cpp
  LIBS vk_runtime blake3)
find_program(ZORN_B3SUM b3sum REQUIRED)
find_program(ZORN_XXHSUM xxhsum REQUIRED)
target_compile_definitions(runtime_shader_objects_testobj PRIVATE
  ZORN_B3SUM="${ZORN_B3SUM}" ZORN_XXHSUM="${ZORN_XXHSUM}")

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

# The YCbCr-to-RGB builder: its IR shape, and its values against the equations in numpy.
zorn_add_tests(SUBSYSTEM runtime AREA ycbcr_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb_test.cpp
  LIBS vk_runtime compiler_ir)
add_executable(vk_ycbcr_to_rgb_dump ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb_dump.cpp)
target_link_libraries(vk_ycbcr_to_rgb_dump PRIVATE vk_runtime ir_interp)
# numpy comes from the system's packages (python3-numpy), so the system's interpreter runs it.
find_program(ZORN_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
zorn_add_script_test(NAME runtime_ycbcr_to_rgb_check LABEL runtime
  COMMAND ${ZORN_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb_check.py
          --dump $<TARGET_FILE:vk_ycbcr_to_rgb_dump>)
