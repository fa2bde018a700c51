# Pipelines: creation, stage compilation, shader binaries, executables, binding, and the driver's own IR passes.

# Pipelines: their objects and creation, stage compilation, the shader binaries they keep in
# pipeline caches, and their executables.
zorn_add_area(LIB ozk_driver NAME ozk_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_shader_bin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_compile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_exec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_ir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_unsupported.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_backend.cpp
  LIBS vk_runtime_generated korva_devinfo korva_backend compiler_ir blake3 zorn_util)

# The device-independent steps of a stage's IR preparation, which the back end's corpus tests
# call too.
zorn_add_area(LIB ozk_driver NAME ozk_stage_prep
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_stage_prep.cpp
  LIBS compiler_ir korva_backend zorn_util)

# Pipeline binding and the compute push constants of a dispatch.
zorn_add_area(LIB ozk_driver NAME ozk_compute
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_cmd_bind_pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_cmd_bind_sets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_cmd_compute_push.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf korva_backend zorn_util)

# The driver's own shader-IR passes.
zorn_add_area(LIB ozk_driver NAME ozk_ir_passes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_ubo_loads.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_multiview.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_apply_pipeline_layout.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_push_layout.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_ycbcr.cpp
  LIBS compiler_ir vk_runtime vk_runtime_generated korva_devinfo korva_qsf korva_backend zorn_util)
