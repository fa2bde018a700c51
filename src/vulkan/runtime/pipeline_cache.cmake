# Pipeline caches: the object layer, creation with initial data, the cache data and merging,
# and shader IR kept in them.
zorn_add_area(LIB vk_runtime NAME vk_runtime_pipeline_cache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_object.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_nir.cpp
  LIBS zorn_util vk_runtime_generated compiler_ir)
