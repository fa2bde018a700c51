# Pipeline caches: objects, weak caches, the disk cache behind them, the cache data and merging.
zorn_add_tests(SUBSYSTEM runtime AREA pipeline_cache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_test.cpp
  LIBS vk_runtime)

# Cache data from outside: a fuzz entry point with a corpus that ctest replays.
zorn_add_fuzzer(NAME pipeline_cache_fuzz LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_fuzz.cpp
  LIBS vk_runtime
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/pipeline_cache_fuzz)

# An independent reader, written from the format, reads what the cache writes.
add_executable(pipeline_cache_data_tool ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_data_tool.cpp)
target_link_libraries(pipeline_cache_data_tool PRIVATE vk_runtime)
zorn_add_script_test(NAME runtime_pipeline_cache_python_reader LABEL runtime
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_reader.py
          --tool $<TARGET_FILE:pipeline_cache_data_tool>)

# Lookups and adds from several threads, and cache data written while others look up.
zorn_add_benchmark(NAME runtime_pipeline_cache_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_bench.cpp
  LIBS vk_runtime)
