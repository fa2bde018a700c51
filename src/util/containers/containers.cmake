# Containers: arrays, ring vectors, heaps, trees, range minima, worklists, hash tables, blobs.

# The byte writer and reader of every serializer.
zorn_add_area(LIB zorn_util NAME util_blob
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob.cpp)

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

# Hash tables, hash sets and the key hash functions (XXH32 from the system's xxHash).
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

set(_util_hash_gen_dir ${CMAKE_BINARY_DIR}/src/util/containers)
add_custom_command(
  OUTPUT ${_util_hash_gen_dir}/hash_sizes.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_util_hash_gen_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/hash_sizes_gen.py
          ${_util_hash_gen_dir}/hash_sizes.h
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/hash_sizes_gen.py
  COMMENT "Generating the hash-table size rows")

zorn_add_area(LIB zorn_util NAME util_hash
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hash_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hash_set.cpp
    ${_util_hash_gen_dir}/hash_sizes.h
  LIBS PkgConfig::XXHASH)
