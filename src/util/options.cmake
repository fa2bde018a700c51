# Debug options and flag lists.
zorn_add_area(LIB zorn_util NAME util_options SOURCES debug_options.cpp)
