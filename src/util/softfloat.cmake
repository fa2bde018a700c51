# Soft-float arithmetic rounding toward zero.
zorn_add_area(LIB zorn_util NAME util_softfloat SOURCES softfloat.cpp)
