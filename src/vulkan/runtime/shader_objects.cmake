# Shader modules, update templates, pipeline layouts, sampler states, YCbCr conversions and the
# descriptor-heap mapping digest, stage hashes and robustness.
zorn_add_area(LIB vk_runtime NAME vk_runtime_shader_objects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shader_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/descriptor_update_template.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ycbcr_conversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heap_mapping.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_stage.cpp
  LIBS zorn_util blake3 vk_runtime_generated compiler_ir)
