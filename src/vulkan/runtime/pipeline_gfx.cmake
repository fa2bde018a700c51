# Generic graphics pipelines and pipeline libraries: compile infos with their partitions and
# keys, creation from stages or pipeline binaries, and the graphics pipeline operations.
zorn_add_area(LIB vk_runtime NAME vk_runtime_pipeline_gfx
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx_compile_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx_ops.cpp
  LIBS zorn_util blake3 vk_runtime_generated compiler_ir)
