# Tests of the graph-colouring register allocator.

# Graph-colouring register allocator: worked examples, random graphs against a validity check,
# and a benchmark of colouring time against graph size.
zorn_add_tests(SUBSYSTEM util AREA regalloc SOURCES ${CMAKE_CURRENT_LIST_DIR}/register_allocate_test.cpp LIBS zorn_util)
zorn_add_benchmark(NAME util_regalloc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/register_allocate_bench.cpp LIBS zorn_util)
