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
