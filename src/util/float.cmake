# Half-float and 8-bit float conversions.
zorn_add_area(LIB zorn_util NAME util_float SOURCES half_float.cpp float8.cpp)
