# Sparse array and index free list, ring vector, address-range heap, red-black tree,
# range-minimum query, worklist and memory streams.
zorn_add_area(LIB zorn_util NAME util_containers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sparse_array.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ring_vector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/addr_heap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rb_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rmq.cpp
    ${CMAKE_CURRENT_LIST_DIR}/worklist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memstream.cpp)
