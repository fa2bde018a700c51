# Memory: memory contexts, the slab and linear allocators, allocation-failure injection.

# Memory contexts, the slab and linear allocators, the growable array and the out-of-memory
# report shared by the utility layer.
zorn_add_area(LIB zorn_util NAME util_mem
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/alloc_fail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memctx.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gcslab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linalloc.cpp)
