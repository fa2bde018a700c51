# Hash tables, hash sets and the key hash functions (XXH32 from the system's xxHash).
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

set(_util_hash_gen_dir ${CMAKE_BINARY_DIR}/src/util)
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
