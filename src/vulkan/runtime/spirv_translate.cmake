# SPIR-V stage to shader IR: the front end with the device's capabilities and descriptor sizes,
# the clean-up passes, stage code sources and the subgroup-size rule.
zorn_add_area(LIB vk_runtime NAME vk_runtime_spirv_translate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/spirv_translate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_translate_caps.cpp
  LIBS zorn_util vk_runtime_generated compiler_ir compiler_spirv)
# Descriptor-heap mapping lowering: accesses named by set and binding read from the mapped
# heap place, push data or address; embedded samplers gathered.
zorn_add_area(LIB vk_runtime NAME vk_runtime_heap_lower
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_mapping_lower.cpp
  LIBS zorn_util vk_runtime_generated compiler_ir)
# Shader objects and the shader-binary format, on the device's shader operations.
zorn_add_area(LIB vk_runtime NAME vk_runtime_shader_object
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_object.cpp
  LIBS zorn_util blake3 vk_runtime_generated compiler_ir compiler_spirv)
# What generic pipelines share: stage records, precompiled shaders and their serialized form,
# the compiled-shader cache kind and shader flags.
zorn_add_area(LIB vk_runtime NAME vk_runtime_pipeline_precomp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_precomp.cpp
  LIBS zorn_util vk_runtime_generated compiler_ir compiler_spirv)
