# Pipelines and caches: pipelines, caches, shader modules and objects, SPIR-V translation.

# The generic pipelines: the pipeline base and its commands, executable queries, compute and
# ray-tracing pipelines, pipeline binaries and keys (on the device's shader operations).
zorn_add_area(LIB vk_runtime NAME vk_runtime_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_exec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_binary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_compute.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_rt.cpp
  LIBS zorn_util blake3 vk_runtime_generated compiler_ir compiler_spirv)

# Pipeline caches: the object layer, creation with initial data, the cache data and merging,
# and shader IR kept in them.
zorn_add_area(LIB vk_runtime NAME vk_runtime_pipeline_cache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_object.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_nir.cpp
  LIBS zorn_util vk_runtime_generated compiler_ir)

# Generic graphics pipelines and pipeline libraries: compile infos with their partitions and
# keys, creation from stages or pipeline binaries, and the graphics pipeline operations.
zorn_add_area(LIB vk_runtime NAME vk_runtime_pipeline_gfx
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx_compile_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx_ops.cpp
  LIBS zorn_util blake3 vk_runtime_generated compiler_ir)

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

# The shader IR builder of YCbCr-to-RGB conversions that drivers call from their texture
# lowering.
zorn_add_area(LIB vk_runtime NAME vk_runtime_ycbcr_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb.cpp
  LIBS compiler_ir vk_api_header zorn_util)
