# Tests of memory: memory contexts, the slab and linear allocators, allocation-failure injection.

# Memory contexts, the slab and linear allocators and the growable array.
zorn_add_tests(SUBSYSTEM util AREA mem
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/memctx_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gcslab_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linalloc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/growarray_test.cpp
  LIBS zorn_util)

zorn_add_benchmark(NAME util_mem_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_bench.cpp LIBS zorn_util)
