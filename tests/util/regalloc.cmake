# Graph-colouring register allocator: worked examples, random graphs against a validity check,
# and a benchmark of colouring time against graph size.
zorn_add_tests(SUBSYSTEM util AREA regalloc SOURCES register_allocate_test.cpp LIBS zorn_util)
zorn_add_benchmark(NAME util_regalloc_bench SOURCES register_allocate_bench.cpp LIBS zorn_util)
