# The graph-colouring register allocator.

# Graph-colouring register allocator.
zorn_add_area(LIB zorn_util NAME util_regalloc SOURCES ${CMAKE_CURRENT_LIST_DIR}/register_allocate.cpp)
