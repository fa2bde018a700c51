# Graph-colouring register allocator.
zorn_add_area(LIB zorn_util NAME util_regalloc SOURCES register_allocate.cpp)
