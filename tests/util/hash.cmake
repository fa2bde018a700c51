# Hash tables, hash sets and the key hash functions.
zorn_add_tests(SUBSYSTEM util AREA hash
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hash_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hash_set_test.cpp
  LIBS zorn_util)

zorn_add_benchmark(NAME util_hash_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash_bench.cpp LIBS zorn_util)
