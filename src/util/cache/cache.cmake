# The shader disk cache: front end, items, the cache directory and its databases.

# The shader disk cache: front end and keys, cache items, the multi-file directory, the
# Fossilize-format database and the multipart database.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
# The CRC-32 of every record: libdeflate's, which uses carry-less multiplication where the
# processor has it (zlib's own runs at a third of its speed and would bound a hit's cost).
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

zorn_add_area(LIB zorn_util NAME util_cache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/disk_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disk_cache_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disk_cache_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/foz_db.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_db.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_db_multipart.cpp
  LIBS PkgConfig::ZSTD PkgConfig::ZLIB PkgConfig::LIBDEFLATE blake3 Threads::Threads)
# Cache files grow past 2 GiB on 32-bit builds too.
target_compile_definitions(util_cache PRIVATE _FILE_OFFSET_BITS=64)
