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

# libFuzzer programs over the same targets, when the compiler can build them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  foreach(target item foz db)
    add_executable(cache_fuzz_${target} EXCLUDE_FROM_ALL
      ${CMAKE_CURRENT_LIST_DIR}/cache_fuzz_${target}.cpp
      ${CMAKE_CURRENT_LIST_DIR}/cache_fuzz_targets.cpp)
    target_compile_options(cache_fuzz_${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(cache_fuzz_${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(cache_fuzz_${target} PRIVATE zorn_util)
  endforeach()
endif()
