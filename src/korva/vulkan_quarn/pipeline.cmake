# Pipelines: their objects and creation, stage compilation, the shader binaries they keep in
# pipeline caches, and their executables.
zorn_add_area(LIB ozk_driver NAME ozk_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_shader_bin.cpp
  LIBS vk_runtime_generated korva_devinfo korva_backend zorn_util)
