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
