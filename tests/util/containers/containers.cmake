# Tests of containers: arrays, ring vectors, heaps, trees, range minima, worklists, hash tables, blobs.

# The byte writer and reader.
zorn_add_tests(SUBSYSTEM util AREA blob
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_test.cpp
  LIBS zorn_util)

zorn_add_benchmark(NAME util_blob_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_bench.cpp LIBS zorn_util)

# Sparse array and index free list (with multi-threaded stress tests), ring vector,
# address-range heap, red-black tree, range-minimum query, worklist and memory streams.
zorn_add_tests(SUBSYSTEM util AREA containers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sparse_array_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ring_vector_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/addr_heap_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rb_tree_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rmq_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/worklist_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memstream_test.cpp
  LIBS zorn_util)

# Hash tables, hash sets and the key hash functions.
zorn_add_tests(SUBSYSTEM util AREA hash
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hash_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hash_set_test.cpp
  LIBS zorn_util)

zorn_add_benchmark(NAME util_hash_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash_bench.cpp LIBS zorn_util)
