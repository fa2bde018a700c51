# Tests of the shader disk cache: front end, items, the cache directory and its databases.

# Shader disk cache: front end, items, the three back ends, several processes, damaged files.
zorn_add_tests(SUBSYSTEM util AREA cache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_front_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_item_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_dir_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_foz_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_db_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_fuzz_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_fuzz_targets.cpp
  LIBS zorn_util)
# Caches written by an earlier version of the cache, which every later one reads.
target_compile_definitions(util_cache_testobj PRIVATE CACHE_STORED_DIR="${CMAKE_CURRENT_LIST_DIR}/stored")

# Fuzz entry points over the same targets, each with a corpus of files that ctest replays.
foreach(target item foz db)
  zorn_add_fuzzer(NAME cache_fuzz_${target} LABEL util
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_fuzz_${target}.cpp
            ${CMAKE_CURRENT_LIST_DIR}/cache_fuzz_targets.cpp
    LIBS zorn_util
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/cache_fuzz_${target})
endforeach()

# An independent reader, written from the file formats, decodes what the cache writes.
add_executable(cache_writer_tool ${CMAKE_CURRENT_LIST_DIR}/cache_writer_tool.cpp)
target_link_libraries(cache_writer_tool PRIVATE zorn_util)
zorn_add_script_test(NAME util_cache_python_reader LABEL util
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/cache_reader.py
          --tool $<TARGET_FILE:cache_writer_tool>)

# Store latency on the caller's thread and hit latency per back end, beside plain I/O.
zorn_add_benchmark(NAME util_cache_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_bench.cpp
  LIBS zorn_util)
