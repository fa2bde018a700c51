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
