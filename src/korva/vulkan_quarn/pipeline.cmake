# Pipelines: their objects and creation, stage compilation, the shader binaries they keep in
# pipeline caches, and their executables.
zorn_add_area(LIB ozk_driver NAME ozk_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_shader_bin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_compile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_exec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_ir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipeline_standins.cpp
  LIBS vk_runtime_generated korva_devinfo korva_backend compiler_ir blake3 zorn_util)
